// A program under the test programs' guardian (process_guard.cpp), for its test:
//   daemon FILE   leaves a daemon (a sleep in a session of its own), writes its
//                 process id into FILE and waits to be killed;
//   leak          runs itself as "leaked", a program that leaks, and ends well.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

int main(int argc, char** argv) {
    if (argc == 3 && strcmp(argv[1], "daemon") == 0) {
        const std::string file = argv[2];
        std::string cmd = "setsid sleep 600 </dev/null >/dev/null 2>&1 & echo $! >'" + file + ".tmp' && mv '" +
                          file + ".tmp' '" + file + "'";
        if (system(cmd.c_str()) != 0) return 2;
        for (;;) pause();
    }
    if (argc == 2 && strcmp(argv[1], "leak") == 0) {
        std::string cmd = std::string("'") + argv[0] + "' leaked";
        int status = system(cmd.c_str());
        printf("the leaking program ended: %d\n", status);
        return 0;
    }
    if (argc == 2 && strcmp(argv[1], "leaked") == 0) {
        static char* lost;
        lost = new char[64];
        lost[0] = 1;
        lost = nullptr;
        return 0;
    }
    fprintf(stderr, "usage: %s daemon FILE | leak\n", argv[0]);
    return 2;
}
