// What the DOS runtime offers the platform beyond the C library subset.
#pragma once

// Makes printf hand every call's text to DOS at once, as a console needs for progress lines.
void writeOutputThrough();
