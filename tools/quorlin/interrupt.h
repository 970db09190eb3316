// SIGINT and SIGTERM end a command that runs until interrupted, cleanly.
#pragma once

// From now on SIGINT and SIGTERM only set the flag that Interrupted() reads.
void CatchInterrupts();
bool Interrupted();
