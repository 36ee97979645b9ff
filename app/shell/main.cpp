// cashapp: the process entry. The program takes no arguments and reads no
// environment: everything comes from its files.
#include "startup.h"

int main() { return App_Run(); }
