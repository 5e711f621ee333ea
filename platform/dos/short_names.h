// The names DOS keeps as they are written: every part of the path in 8.3 form.
#pragma once

// True when every part of name (an optional drive letter, then parts between \ or /) is ".",
// "..", or up to eight characters with at most one dot and up to three after it, and the name
// holds no wildcard. DOS cuts a longer part to 8.3 without a word, so DISKETTE1 and DISKETTE2
// would be one file; a wildcard is refused by DOS and taken literally by DOSBox.
bool isShortPathName(const char* name);
