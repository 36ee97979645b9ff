// A look at the dialog that the code under test shows, from a helper thread
// (read on the screen's own thread, ScreenProbe).
#pragma once

#include <chrono>
#include <string>
#include <thread>

#include "form.h"
#include "gxui.h"
#include "screen_probe.h"
#include "static.h"

// The text of static `name` on the modal screen once it shows it filled; "" when
// none came within timeoutMs.
inline std::string ModalFormText(const char* name, int timeoutMs = 15000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        std::string text;
        if (gxUI::IsModal())
            tsupport::ScreenProbe::AtScreen(
                [&](gxForm* f) {
                    if (auto* s = dynamic_cast<gxStatic*>(f ? f->GetByName(name) : nullptr))
                        if (s->GetText()) text = s->GetText();
                },
                500);
        if (!text.empty()) return text;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return "";
}
