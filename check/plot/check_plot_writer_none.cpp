/*
 * Provides a null plot writer, so a check draws nothing.
 */
#include "check/plot/check_plot_writer.h"

PlotWriter checkPlotWriter()
{
    return nullptr;
}
