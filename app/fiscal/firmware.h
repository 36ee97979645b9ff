// The controller's firmware update and its transfer to the controller.
#pragma once

class gxUI;

// Writes a firmware image into the controller; 1 when it was written. The
// transfer's report goes into the buffer.
int KfnFw_Flash(gxUI* ui, const char* path, unsigned size, int mode, char* report, unsigned reportSize);
