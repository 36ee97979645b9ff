// Department names of the fiscal controller: the controller prints a department's
// name on receipt lines by its number, so the names of departments 1 to 20 are
// sent at every shift opening from the department list deplist.xml of the data
// folder (the settings section "deplist" when the file is absent).
#pragma once

#include <mxml.h>

#include "qmcommand.h"

class gxUI;

enum { DEP_BATCH_MAX = 16, DEP_NUMBER_MAX = 20, DEP_NAME_MAX = 20 };

typedef QMCommand::_department_name_tag DepEntry;

// Sends every department name; messages only with a ui.
void Dep_SendNames(gxUI* ui);
// Loads deplist.xml (quietly when it is missing): 0 when the file gave a list root.
int Dep_LoadList();
// Adds the items below element (null: the list root) to the batch, sending each
// full batch at once: 0, or the error result of the batch that failed.
int Dep_CollectNames(gxUI* ui, DepEntry** batch, unsigned* count, mxml_node_t* element);
// Sends the batch (nothing for an empty one): the command runner's result; the
// entries are freed and the count is 0 afterwards in every case.
int Dep_SendBatch(gxUI* ui, DepEntry** batch, unsigned* count);
// The loaded list: freed (the next opening loads the file again), and whether one
// is loaded.
void Dep_FreeList();
int Dep_IsLoaded();
