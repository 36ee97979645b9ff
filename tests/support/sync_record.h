// What a power loss would leave of a file, told from the syncs the program made.
//
// A program that links sync_record.cpp stands in front of fsync and fdatasync
// (calls from its shared libraries too, when it exports its symbols): while
// recording, each sync of a plain file notes the file's identity and size, and
// each sync of a folder notes the names it holds and the file each names. A
// file as it is now outlives a power loss when its bytes were synced at the
// size it has now and its name was in the last synced listing of its folder,
// naming this very file; a removal does when that listing no longer holds the
// name. The record is the process's own (a forked child's syncs are not in it).
#pragma once

#include <string>

namespace sync_record {

// Starts recording afresh (what was recorded before is forgotten).
void Start();
// Stops recording; what was recorded stays for the questions below.
void Stop();

// Empty when the file at the host path would outlive a power loss as it is now,
// else what is missing.
std::string NotDurable(const std::string& hostPath);
// Empty when the removal of the host path would outlive a power loss, else what
// is missing.
std::string RemovalNotDurable(const std::string& hostPath);

} // namespace sync_record
