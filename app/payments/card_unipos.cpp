// The card module of the "UNIPOS" bank application.
#include "card_module.h"

// Not yet built: a terminal with that application works as one without a module.
CardModule* CardModule_CreateUniPos(gxUI*, mxml_node_t*) { return nullptr; }
