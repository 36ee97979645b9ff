// The UI description file (creates the gxUI manager) and the screen templates.
#pragma once

class gxUI;
class gxForm;

// Loads the UI description file and creates the UI manager; null and *error
// -1 (cannot open), -2 (not well-formed), -3 (no UI element or no UI) on failure.
gxUI* Ui_LoadUiFile(const char* path, int* error);
// A form, child form or menu from a template file in dir (a screen-size variant
// preferred); null and *error -1/-2/-3 on failure.
gxForm* Ui_LoadTemplate(const char* dir, const char* name, int* error);
// Prefix of IMAGE file names in templates ("./data/" until the UI element sets one).
const char* Ui_GetResourcePath();
