// The script library: the names the simulator adds to the script engine.
//
// One table (ScriptLibrary.cpp) holds the thirteen names in the order they
// are defined: the indexed properties c_DataDI and c_DataDO, then f_AddLog,
// Sleep, f_Sleep, the three file routines, the two byte-array renderers,
// f_SetDI, f_SetDO and f_GetTickCount. Writes and log lines become requests
// to the main thread; bit reads go straight to the images; everything else
// runs on the thread that runs the script routine.
#pragma once

#include "ScriptRequests.h"
#include "host_api.h"

#include <cstdint>
#include <string>
#include <vector>

// Adds the engine's standard library, allows calls into shared libraries and
// defines the thirteen names, whose routines call `host`. Repeatable: every
// load of a script runs it again.
void RegisterScriptLibrary(pascal::TatCustomScripter& engine, IScriptRequests& host);

// The thirteen names in the order they are defined.
std::vector<std::string> ScriptLibraryNames();

// The event routines the simulator calls that a compiled script defines with
// arguments the simulator does not pass: "" when there are none, else one
// line per routine with the form the simulator calls it in.
std::string CheckEventRoutines(const pascal::TatCustomScripter& engine);
