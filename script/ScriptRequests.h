// What the script library's routines ask of the script host (ScriptLibrary.h
// binds them to the engine; TEventScripter answers them).
#pragma once

#include <cstdint>
#include <string>

class IScriptRequests {
public:
    virtual ~IScriptRequests() = default;
    // Commands 101, 102 and 103, carried out on the main thread while the
    // calling thread waits.
    virtual void SendGUIMessage(int32_t Command, int32_t Param, int32_t Param2,
                                const std::string& Msg, const void* pData) = 0;
    // One bit of the DI or DO image, read on the calling thread.
    virtual int ReadDI_Index(uint8_t nIndex) = 0;
    virtual int ReadDO_Index(uint8_t nIndex) = 0;
};
