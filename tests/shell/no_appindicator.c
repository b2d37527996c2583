/* Preloaded into the program to make every AppIndicator library fail to load, as on a
 * machine without one; every other library loads as usual. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <string.h>

void* dlopen(const char* file, int mode) {
  static void* (*real_dlopen)(const char*, int);
  if (!real_dlopen) real_dlopen = (void* (*)(const char*, int))dlsym(RTLD_NEXT, "dlopen");
  if (file && strstr(file, "appindicator3")) return NULL;
  return real_dlopen(file, mode);
}
