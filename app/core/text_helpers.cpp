#include "text_helpers.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

char* Str_Copy(char* dst, const char* src, size_t size) {
    if (!dst || !src || size == 0) return dst;
    strncpy(dst, src, size - 1);
    dst[size - 1] = 0;
    return dst;
}

char* Str_Append(char* dst, const char* src, size_t size) {
    if (!dst || !src || size == 0) return dst;
    size_t len = strnlen(dst, size);
    if (len >= size - 1) return dst;
    size_t room = size - 1 - len;
    size_t n = strnlen(src, room);
    memcpy(dst + len, src, n);
    dst[len + n] = 0;
    return dst;
}

int Str_Format(char* buf, size_t size, const char* fmt, ...) {
    if (!buf || !fmt || size == 0) return 0;
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(buf, size, fmt, ap);
    va_end(ap);
    if (n < 0) buf[0] = 0;
    return n;
}

int Str_AppendFormat(char* buf, size_t size, const char* fmt, ...) {
    if (!buf || !fmt || size == 0) return 0;
    size_t len = strnlen(buf, size);
    if (len >= size - 1) {
        buf[size - 1] = 0;
        return 0;
    }
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(buf + len, size - len, fmt, ap);
    va_end(ap);
    if (n < 0) buf[len] = 0;
    return n;
}
