/*
 * The wx application object is declared without wx's own main, and main hands argc and argv to
 * CZelvanoApp::RunProgram.
 */
#include "app/main/ZelvanoApp.h"

wxIMPLEMENT_APP_NO_MAIN(CZelvanoApp);

int main(int argc, char** argv) { return CZelvanoApp::RunProgram(argc, argv); }
