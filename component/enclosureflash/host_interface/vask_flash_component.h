// VaskFlashComponent: the installable component the host talks to. Install
// runs the flash engine with the host process's own command line and turns
// the engine result into a status text and 0, 1 or 2; the version property
// lists the firmware of every device the engine recorded; the install-status
// property runs the engine once more, discovery only.
//
// Both take the machine lock first (platform/process/machine_lock.h), for
// the rest of the process: while another process holds it they refuse at
// once ("another run is using this machine, process N", or "... (its
// process id is unknown)" when it cannot be learned, on standard error and,
// for Install, on the callback) and end as failures ("\nError\n" and 0;
// status 7) without running the engine. An Install whose options held
// flashing off ("-q", ...) and that flashed nothing answers as a discovery
// ("\nDiscovery Successful\n" and 1; "\nError\n" and 0 when the discovery
// could not read everything), never as an update done. A discovery report
// written by Install ("/d") answers so too: "\nError\n" and 0 when its
// discovery could not read everything (the report, complete as a file,
// holds what was read).
#pragma once

#include "component/framework/base_component.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class VaskFlashComponent : public Framework::CBaseComponent {
public:
    VaskFlashComponent() = default;
    ~VaskFlashComponent() override;
    int Install(int32_t first, Framework::HostTextCallback callback, char16_t* buffer,
                int32_t second, const char16_t* language) override;
    // Hands out the version text once per process; the text is written only
    // when it and its terminator fit the host's length (else 0, and a later
    // call may still hand it out).
    int GetVersionText(char16_t* buffer, std::size_t length) override;
    int CheckDependencies(char16_t* text, std::size_t length, const char16_t* language) override;
};

// The host-facing outcome of one engine result: the status text appended to
// the host's buffer (null: none), the value of the "Return code : %d\n"
// callback (-1: no callback) and the value returned to the host.
struct InstallOutcome {
    const char16_t* text;
    int callbackValue;
    int returned;
};
InstallOutcome MapEngineResult(int32_t engineResult);
// The answer of an Install that does not run: the failure row's text
// ("\nError\n") appended to the host's buffer, and 0.
int RefuseInstall(char16_t* buffer);

// The install-status run: the status on the framework's scale (2 an update
// applies, 1 same version, 3 newer present, 6 no supported device, 7
// failure or another run holding the machine; 0 when the command line could
// not be split). Never flashes. SIGINT, SIGTERM and SIGHUP stop it as they
// stop an Install (InstallInterruptScope, with notices that say the run
// stops): it ends at the engine's next check with 7 and leaves no report. Each Install and each query starts uninterrupted
// (gblFlashInterrupt cleared), whatever an earlier call of the process saw.
int QueryInstallStatus();
// The engine run of QueryInstallStatus and the classification of the
// device records.
int32_t RunPropertyEngine(int argumentCount, char** arguments);
// Brings the version text up to date ("\r\n<name>: <version>\n" per device,
// each line once) and returns it; a line of 250 bytes or more, or one that
// would take the text past 1,023 characters, is left out.
const char* BuildVersionText();

// Appends a text at the host buffer's terminating zero (the host gives the room).
void AppendToHostText(char16_t* buffer, const char16_t* text);

// The process's component (null before attach and after detach).
VaskFlashComponent* GetVaskFlashComponent();
void SetVaskFlashComponent(VaskFlashComponent* component);

// FOR TESTS ONLY: empties the version text and sets the first-call flag.
void ResetVersionTextForTesting();
// FOR TESTS ONLY: how many argument vectors are kept (the one the option
// parser stands in, if any, and the latest).
size_t KeptArgumentVectorsForTesting();
