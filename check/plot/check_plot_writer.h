// The plot writer a program gets: the Qt one where the build has Qt, none
// where it has not. Which one is decided by the library a program links
// (quarvel_check_plot or quarvel_check_noplot), not by the preprocessor.
#pragma once
#include "check/ts_check.h"

// Null when this build draws no plots.
PlotWriter checkPlotWriter();
