/*
 * Keeps one state object, made on first use and shared by callers.
 */
#include "ui/AppState.h"

TAppState& AppState()
{
    static TAppState state;
    return state;
}
