/*
 * Provides the Qt plotter, at its default picture size, as the plot writer.
 */
#include "check/plot/check_plot.h"
#include "check/plot/check_plot_writer.h"

PlotWriter checkPlotWriter()
{
    return writeCheckPlots;
}
