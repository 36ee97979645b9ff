// The bank applications' fakes in a terminal root's application registry
// (<root>/.host/apps): "SBER" is tests/app_payments/fake_sber.py, which appends
// each run's arguments to <root>/.host/sber/calls and answers as its switches in
// <root>/.host/sber say.
#pragma once

#include <string>
#include <vector>

namespace tsupport {

// The registry text given (one application a line), with "SBER" the fake's program.
bool InstallBankApps(const std::string& root, const std::string& registry);
// The registry of the terminal's own program and the SBER bank application.
bool InstallSberApp(const std::string& root);
// The fake SBER's runs, each its argument list, since the last clear.
std::vector<std::vector<std::string>> SberRuns(const std::string& root);
void ClearSberRuns(const std::string& root);

} // namespace tsupport
