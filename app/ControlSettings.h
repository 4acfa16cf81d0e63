// The remote-control API's section of the settings file:
//
//   [Control]
//   ; [ADDR:]PORT, off when missing or empty
//   Listen=8080
//   ; comma-separated cross origins allowed
//   Origins=http://rig:8000
//   ; bearer token (required off loopback)
//   Token=...
//   ; the folders of files named over the API (default: recordings, and the
//   ; working folder)
//   Recordings=recordings
//   Scripts=scripts
//
// A comment takes a line of its own: after a value, ';' and what follows are
// part of the value, as the platform's profile functions read it.
//
// Read by the window and the headless console alike; never written (the
// window's save keeps the section as it is). Options override each key.
#pragma once

#include "Settings.h"

struct TProgramOptions;

// Sets the control texts of `options` from the file's section, where present.
void LoadControlSettings(const TSettingsFile& file, TProgramOptions& options);
