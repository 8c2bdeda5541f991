#pragma once

// The interface is Chinese whatever the system's locale: GTK's own texts (stock buttons, the file
// chooser) and wx's own texts come from their zh_CN catalogs. Call once, before the first window.
void UseChineseInterface();
