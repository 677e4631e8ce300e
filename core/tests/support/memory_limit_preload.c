// Loaded into a program under test (LD_PRELOAD): once the program makes a
// folder whose name holds VANDR_TEST_LIMIT_MEMORY_AT, every further malloc
// finds no memory, so that what the program does next (writing that
// folder's files) runs out of memory there and nowhere else.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

static int g_exhausted;

void* malloc(size_t size) {
    static void* (*real_malloc)(size_t);
    if (g_exhausted) {
        errno = ENOMEM;
        return NULL;
    }
    if (real_malloc == NULL) real_malloc = (void* (*)(size_t))dlsym(RTLD_NEXT, "malloc");
    return real_malloc(size);
}

static int limit_after(int made, const char* path) {
    const char* marker = getenv("VANDR_TEST_LIMIT_MEMORY_AT");
    if (made == 0 && marker != NULL && *marker != '\0' && strstr(path, marker) != NULL) g_exhausted = 1;
    return made;
}

int mkdir(const char* path, mode_t mode) {
    static int (*real_mkdir)(const char*, mode_t);
    if (real_mkdir == NULL) real_mkdir = (int (*)(const char*, mode_t))dlsym(RTLD_NEXT, "mkdir");
    return limit_after(real_mkdir(path, mode), path);
}

// A folder made in a folder held, by its name there.
int mkdirat(int dir, const char* path, mode_t mode) {
    static int (*real_mkdirat)(int, const char*, mode_t);
    if (real_mkdirat == NULL) real_mkdirat = (int (*)(int, const char*, mode_t))dlsym(RTLD_NEXT, "mkdirat");
    return limit_after(real_mkdirat(dir, path, mode), path);
}
