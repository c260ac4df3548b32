// Wardmere: starts the program for scheduled backups. No arguments, no window.
#include "agent/AgentMain.h"

int main() {
    return ward::AgentMain();
}
