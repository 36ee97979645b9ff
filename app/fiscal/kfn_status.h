// What the application knows about the fiscal controller and its fiscal storage,
// kept by the command runner and the start-up checks and read through accessors.
#pragma once

// Fiscal data format version of the registration (2 = 1.05, 3 = 1.1, 4 = 1.2),
// read from the controller on first use; 0 when it could not be read.
unsigned short Kfn_GetFfdVersion(void);
