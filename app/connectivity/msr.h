// The magnetic-stripe reader: the three tracks of a swiped card as an "MSR"
// element. Track data stays in that element: it is never logged.
#pragma once

#include <mxml.h>

#include "osal.h"

// The OS open result; on 0 the reader is reset and open.
int Msr_Open();
void Msr_Close();
// 0 reader closed or no card swiped; 1 the tracks were read; -1 the read or a
// track failed. The result element waits for Msr_AttachResult.
int Msr_Poll();
// Appends the waiting "MSR" element as the last child of parent.
void Msr_AttachResult(mxml_node_t* parent);
// Adds the track's element with "err" and its data (CP1251 to UTF-8); the track's
// status, or -1 when parent is null or the element cannot be made.
int Msr_TrackToXml(mxml_node_t* parent, const char* name, const ST_MSR_TRACK* track);
