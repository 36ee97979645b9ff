// Small utilities the toolkit exports to the rest of the system.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Size in bytes of the file at a terminal path, -1 when its status cannot be
// read. C linkage: the fiscal-module library binds it by its plain name.
int _SYS_FILE_SIZE_NAME(const char* path);

#ifdef __cplusplus
}

// Little-endian writers: out[0] gets the low byte.
void word_to_intel(unsigned short value, unsigned char* out);
void dword_to_intel(unsigned int value, unsigned char* out);

// Lowers 'A'..'Z' in place (other bytes, CP1251 capitals included, stay);
// returns text, null for null.
char* str_lwr(char* text);

// The toolkit's dotted-quad parser: 1 and out[0..3] in network order when the
// text is an IPv4 address, else 0. It has C++ linkage on purpose: an overload of
// the C library's inet_aton(const char*, struct in_addr*), never a replacement
// for that symbol (which neon, libssh2 and the C library itself rely on).
int inet_aton(const char* text, unsigned char* out);
#endif
