// TestPinvale's file version, kept in the program file itself (see
// platform/os/FileVersion.h); the caption reads it back from the file.
#include "FileVersion.h"

KIT_FILE_VERSION_NOTE(PINVALE_VERSION_MAJOR, PINVALE_VERSION_MINOR, PINVALE_VERSION_RELEASE,
                      PINVALE_VERSION_BUILD);
