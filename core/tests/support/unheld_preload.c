// Loaded into a program under test (LD_PRELOAD): flock on a regular file
// does nothing and succeeds, and with UNHELD_FOLDERS=1 flock on a folder too,
// so that the program holds none of what it writes and finds none of it held
// by another, as earlier builds, whose writers held no lock on their files
// and stage folders, did.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>

int flock(int fd, int operation) {
    static int (*real)(int, int);
    if (!real) real = (int (*)(int, int))dlsym(RTLD_NEXT, "flock");
    const char* folders = getenv("UNHELD_FOLDERS");
    struct stat st;
    if (fstat(fd, &st) == 0 &&
        (S_ISREG(st.st_mode) || (S_ISDIR(st.st_mode) && folders && strcmp(folders, "1") == 0)))
        return 0;
    return real(fd, operation);
}
