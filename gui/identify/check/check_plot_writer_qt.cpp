/*
 * Gives the caller writeCheckPlots itself as a function pointer; nothing is drawn here.
 */
#include "gui/identify/check/check_plot.h"
#include "gui/identify/check/check_plot_writer.h"

PlotWriter checkPlotWriter()
{
    return writeCheckPlots;
}
