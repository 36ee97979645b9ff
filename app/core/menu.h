// The main menu walker.
#pragma once

class gxUI;

// Finds the menu description and walks it; returns only when there is none.
int Menu_Main(gxUI* ui);
