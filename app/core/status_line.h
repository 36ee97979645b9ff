// The status line's items that the application refreshes.
#pragma once

class gxUI;

// The logged-in user's mode letter in the item "auth".
void Status_ShowUser(gxUI* ui);
// The count of documents and notifications waiting for the operators in "wait".
void Status_ShowWaitCount(gxUI* ui);
