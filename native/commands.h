// The command dispatcher: the native commands the pages call.
#pragma once

#include "platform/platform.h"

namespace native {

// Runs the command named by `call`; false for an unknown name (the
// framework then rejects the call with "Command <name> not found"). A
// missing or mistyped argument rejects the call before anything is logged.
// Every command runs right here, on the thread the call arrives on.
bool dispatch_command(platform::App& app, const platform::InvocationPtr& call);

}  // namespace native
