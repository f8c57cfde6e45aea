// Program entry of qm.
#include <cstdio>

int main(int, char **)
{
    // STAND-IN: replaced by the interpreter's real entry point (command line and start-up).
    std::fputs("qm: not yet runnable\n", stderr);
    return 2;
}
