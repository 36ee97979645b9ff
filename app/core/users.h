// The logged-in user as the other modules read it.
#pragma once

// 16-bit rights mask, 0 when nobody is logged in.
unsigned short User_GetRights();
// The mode letter, 0 when nobody is logged in.
char User_GetMode();
const char* User_GetName();
