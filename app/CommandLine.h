// The command-line modes of the program, run after every window exists and before the event
// loop. A mode that ends the program calls App().Terminate(); "/o" leaves the main window to show.
#pragma once
#include <string>
#include <vector>

class TForm1;

// args: the arguments without the program name.
void ProcessCommandLine(TForm1& form, const std::vector<std::string>& args);
