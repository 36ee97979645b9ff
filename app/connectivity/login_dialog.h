// The login dialog of every operation that asks who works: login and password,
// or a badge scanned while it shows.
#pragma once

class gxUI;

// The login dialog (header: its title); the rights of the user who logged in, 0
// when cancelled, refused or not built.
int User_LoginDialog(gxUI* ui, const char* header);
