#include "app/CommandLine.h"

#include "app/Unit1.h"

void ProcessCommandLine(TForm1& form, const std::vector<std::string>& args)
{
    // The modes come with their own change; until then an argument runs nothing and, with no
    // window shown, the program ends.
    (void)form;
    (void)args;
}
