// The remote-control API's section of the settings file:
//
//   [Control]
//   Listen=8080                  ; [ADDR:]PORT, off when missing or empty
//   Origins=http://rig:8000      ; comma-separated cross origins allowed
//   Token=...                    ; bearer token (required off loopback)
//
// Read by the window and the headless console alike; never written (the
// window's save keeps the section as it is). Options override each key.
#pragma once

#include "HeadlessOptions.h"

// Sets the three control texts of `options` from the file's section, where present.
void LoadControlSettings(const QString& path, THeadlessOptions& options);
