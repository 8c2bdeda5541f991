#include "app/main/ZelvanoApp.h"

wxIMPLEMENT_APP(CZelvanoApp);
