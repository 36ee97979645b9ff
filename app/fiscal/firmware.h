// The controller's firmware update and its transfer to the controller.
#pragma once

#include <mxml.h>

class gxUI;

// The chosen 'item' of the list's 'firmware' element, or null: items are filtered
// by controller type and version, the item of the controller's model is taken when
// there is one; without ui nothing else is offered, with ui the operator chooses.
mxml_node_t* KfnFw_SelectFirmware(gxUI* ui, mxml_node_t* list, const char* type, const char* model,
                                  const char* version);

// Writes a firmware image into the controller; 1 when it was written. The
// transfer's report goes into the buffer.
int KfnFw_Flash(gxUI* ui, const char* path, unsigned size, int mode, char* report, unsigned reportSize);
