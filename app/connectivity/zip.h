// Zip packing of one file and unpacking of a downloaded archive, over libarchive.
#pragma once

#include <stddef.h>

// Packs the file at source into a one-entry archive at archive, the entry named
// entryName (null: the source's base name), in the libarchive format named by
// format ("zip" when the name is not known). 0; -1 a file could not be opened; -2
// libarchive refused (error holds the text, when given).
int Zip_PackFile(const char* source, const char* entryName, const char* archive, const char* format, char* error,
                 size_t errorSize);
// Unpacks the zip archive into targetDir (ending with '/') and deletes the
// archive. Nothing is written from a packet with an entry whose path is absolute
// or climbs with "..", an entry that is neither a file nor a folder, more than
// 4096 entries, or entries whose blocks together (each at least one) pass 128 MiB
// or the free space of the target (less 8 MiB kept free), or whose inodes pass
// the free ones; an entry is never written past the size it declares. Files land
// in their places only once the whole packet is in and every placement is decided
// (no file and folder of one name, no file under a file, no folder or file where
// the target holds something else, a file's folder there or in the packet; of two
// entries of one name the later stands): a packet that fails leaves nothing of its
// own behind and the files it would have replaced as they were.
// 0, or -1 when the packet was refused, could not be read or a file of it could
// not be written (error holds the text). The files are synced before any moves,
// and a journal in the staging folder names the moves before the first.
int Zip_Unpack(const char* archive, const char* kind, const char* targetDir, char* error, size_t errorSize);
// At start-up, before anything reads targetDir: an unpack there that a kill or a
// power loss cut short ends as it would have: its commit finished when every file
// had moved, else the old files put back and the packet's own removed; the
// staging folder goes. The number of staging folders removed (-1 no targetDir).
int Zip_SettleUnpacks(const char* targetDir);
