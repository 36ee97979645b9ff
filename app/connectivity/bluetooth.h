// The terminal's Bluetooth service.
#pragma once

// Loads the Bluetooth service when the terminal has it; non-zero when available.
int Conn_LoadBtLibrary();
