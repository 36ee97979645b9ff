// A look at the dialog that the code under test shows, from a helper thread.
#pragma once

#include <unistd.h>

#include <string>

#include "form.h"
#include "framebuffer.h"
#include "gxui.h"
#include "static.h"

// The text of static `name` on the topmost form once a modal run shows it filled,
// read from a helper thread while the code under test runs its dialog; "" when
// none came within timeoutMs.
inline std::string ModalFormText(const char* name, int timeoutMs = 15000) {
    for (int waited = 0; waited < timeoutMs; waited += 10) {
        if (gxUI::IsModal()) {
            gxFrameBuffer* fb = gxUI::getFB();
            gxViewObject* top = nullptr;
            for (gxViewObject* o = fb->GetFirst(); o; o = fb->GetNext(o)) top = o;
            if (auto* f = dynamic_cast<gxForm*>(top))
                if (auto* s = dynamic_cast<gxStatic*>(f->GetByName(name)))
                    if (s->GetText() && s->GetText()[0]) return s->GetText();
        }
        usleep(10000);
    }
    return "";
}
