// The drives' settings: the variables of the environment that say what each BIOS drive is.
#pragma once

// The variable ZANT_DRIVE_<drive><suffix> of the environment, or null where it is not set.
const char* driveSetting(unsigned drive, const char* suffix);

// The file or device behind BIOS drive `drive`, written into path; false if the drive has none.
bool drivePath(unsigned drive, char* path, unsigned pathSize);
