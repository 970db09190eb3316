// BrevaneQuorlinRun: the Quorlin OPC server process. It plugs the subsystems into the host and
// runs the host's entry point.
#include <string>

#include "host/server_main.h"
#include "platform/win32/codepage.h"
#include "server/server_subsystems.h"

int main(int argc, char** argv) {
    RegisterServerSubsystems();
    // Windows hands the program its command line without the program name.
    std::string line;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) line += ' ';
        line += argv[i];
    }
    const int code = QuorlinRunMain(Utf8ToUtf16(line).c_str());
    // The shell sees only the low 8 bits; keep a failure from reading as success.
    return code == 0 || (code & 0xFF) != 0 ? code : 1;
}
