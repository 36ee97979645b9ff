#pragma once
// True when this process runs in a System V IPC namespace of its own.
bool InPrivateIpc();
