/*
 * Turns order names into paths in the work directory and moves XML documents between those files
 * and memory. A caller builds a path with OrderStore_Path, then hands it to OrderStore_Load or
 * OrderStore_Write. Neither of these takes the lock, so the caller holds OrderStore_Lock around
 * the call.
 */
#include "order_store_io.h"

#include "order_registry.h"
#include "terminal_root.h"
#include "text_helpers.h"
#include "xml_helpers.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

std::mutex& OrderStore_Lock() {
    static std::mutex lock;
    return lock;
}

const char* OrderStore_BaseName(const char* name) {
    if (!name) return "";
    const char* slash = strrchr(name, '/');
    return slash ? slash + 1 : name;
}

bool OrderStore_NameAllowed(const char* name) {
    if (!name || name[0] == '/') return false;
    // Checks whole steps: "a/../b" is refused at its second step, while "a..b" is a single step
    // and passes.
    for (const char* step = name; step;) {
        const char* end = strchr(step, '/');
        size_t len = end ? size_t(end - step) : strlen(step);
        if (len == 2 && step[0] == '.' && step[1] == '.') return false;
        step = end ? end + 1 : nullptr;
    }
    const char* base = OrderStore_BaseName(name);
    return base[0] && strcmp(base, ".") != 0;
}

int OrderStore_Path(char* out, size_t size, const char* name, const char* suffix) {
    if (!out || size == 0) return -1;
    out[0] = 0;
    const char* dir = Order_WorkState()->workDir;
    if (!dir[0] || !OrderStore_NameAllowed(name)) return -1;
    // Directories in the name are dropped, so "x/7.xml" and "y/7.xml" give the same path.
    const char* base = OrderStore_BaseName(name);
    int n = Str_Format(out, size, "%s/%s%s", dir, base, suffix ? suffix : "");
    if (n < 0 || (size_t)n >= size) {
        out[0] = 0;
        return -1;
    }
    return 0;
}

mxml_node_t* OrderStore_Load(const char* path, int* failure) {
    int dummy;
    if (!failure) failure = &dummy;
    *failure = 1;
    if (!path || !path[0]) return nullptr;
    int fd = OsOpen(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    mxml_node_t* doc = Xml_LoadFd(fd);
    close(fd);
    *failure = doc ? 0 : 2;
    return doc;
}

int OrderStore_Write(mxml_node_t* doc, const char* path) {
    if (!doc || !path || !path[0]) return -1;
    mxmlSetWrapMargin(0);
    char* text = mxmlSaveAllocString(doc, MXML_NO_CALLBACK);
    if (!text) return -1;
    size_t len = strlen(text);
    // One line and a final line feed, whatever this Mini-XML adds at the end.
    while (len > 0 && text[len - 1] == '\n') len--;
    // Takes the place of the first stripped line feed or of the terminator, so the buffer need not
    // grow. The text may then lack a terminator, hence the explicit length: "ab\n\n" is written as
    // 3 bytes.
    text[len] = '\n';
    int rc = Xml_WriteFileAtomic(path, text, len + 1, 0644) == 0 ? 0 : -1;
    free(text);
    return rc;
}

void OrderStore_SetWriteHook(void (*hook)(const char*)) { Xml_SetBeforeRenameHook(hook); }
