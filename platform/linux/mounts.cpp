// The mounts of this namespace: /proc/self/mountinfo read whole into room of our own, and its
// lines split in place, so that a check reads it once however many devices it asks about.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "mounts.h"
#include "sysfs.h"

namespace {

// Room for some 25,000 mounts; more cannot be told, and count as a medium in use. Pages that a
// reading does not reach are never touched.
constexpr size_t TextRoom = 4 << 20;
constexpr unsigned MaxMounts = 16384;

char text[TextRoom];
MountEntry mounts[MaxMounts];
dev_t sources[MaxMounts];
bool sourceKnown[MaxMounts];
unsigned count;
bool known;
bool read;  // the list has been read since the check began

// A field as mountinfo writes it, its blanks and the like as \ooo.
void unescape(char* field)
{
    char* to = field;
    for (const char* from = field; *from; ++to) {
        if (from[0] == '\\' && from[1] >= '0' && from[1] <= '3' && from[2] >= '0' &&
            from[2] <= '7' && from[3] >= '0' && from[3] <= '7') {
            *to = char((from[1] - '0') << 6 | (from[2] - '0') << 3 | (from[3] - '0'));
            from += 4;
        } else {
            *to = *from++;
        }
    }
    *to = '\0';
}

// The next blank-separated field of the line, cut off in place; null at the line's end.
char* nextField(char*& at)
{
    if (*at == '\0')
        return nullptr;
    char* field = at;
    size_t length = strcspn(at, " ");
    at += length;
    if (*at == ' ')
        *at++ = '\0';
    return field;
}

// "id parent major:minor root point options [optional fields] - type source options"
bool parseLine(char* line, MountEntry& mount)
{
    char* at = line;
    char *id = nextField(at), *parent = nextField(at), *numbers = nextField(at);
    char *root = nextField(at), *point = nextField(at);
    char* field = nextField(at);
    while (field && strcmp(field, "-") != 0)
        field = nextField(at);
    char* type = field ? nextField(at) : nullptr;
    char* source = type ? nextField(at) : nullptr;
    unsigned majorNumber, minorNumber;
    char* end;
    if (!source || !parent || sscanf(numbers, "%u:%u", &majorNumber, &minorNumber) != 2)
        return false;
    unsigned long number = strtoul(id, &end, 10);
    if (*end != '\0')
        return false;
    unescape(root);
    unescape(point);
    unescape(source);
    mount = MountEntry{unsigned(number), makedev(majorNumber, minorNumber), root, point, source};
    return true;
}

bool parseAll()
{
    count = 0;
    for (char* line = text; *line;) {
        char* end = strchr(line, '\n');
        if (!end || count == MaxMounts)
            return false;
        *end = '\0';
        if (!parseLine(line, mounts[count]))
            return false;
        sourceKnown[count++] = false;
        line = end + 1;
    }
    return true;
}

// Reads the list at the first question of a check.
bool readOnce()
{
    if (!read) {
        known = readList("/proc/self/mountinfo", text, TextRoom) && parseAll();
        if (!known)
            count = 0;
        read = true;
    }
    return known;
}

} // namespace

void beginMountCheck()
{
    read = false;
}

bool mountsKnown()
{
    return readOnce();
}

unsigned mountCount()
{
    readOnce();
    return count;
}

const MountEntry& mountAt(unsigned index)
{
    return mounts[index];
}

const MountEntry* mountById(unsigned id)
{
    readOnce();
    for (unsigned i = 0; i < count; ++i)
        if (mounts[i].id == id)
            return &mounts[i];
    return nullptr;
}

// Asked of the node once a reading, and only for a file system without a device number of a
// block device's (major 0) that names a node as its source.
dev_t sourceDevice(unsigned index)
{
    if (!sourceKnown[index]) {
        const MountEntry& mount = mounts[index];
        struct stat info;
        sources[index] = major(mount.device) == 0 && mount.source[0] == '/' &&
                                 stat(mount.source, &info) == 0 && S_ISBLK(info.st_mode)
                             ? info.st_rdev
                             : 0;
        sourceKnown[index] = true;
    }
    return sources[index];
}

bool mountedFrom(dev_t device)
{
    if (!readOnce())
        return true;
    for (unsigned i = 0; i < count; ++i)
        if (mounts[i].device == device || sourceDevice(i) == device)
            return true;
    return false;
}

bool onTheWay(const char* point, const char* path)
{
    size_t length = strlen(point);
    if (length == 1 && point[0] == '/')
        return path[0] == '/';
    return strncmp(point, path, length) == 0 && (path[length] == '/' || path[length] == '\0');
}
