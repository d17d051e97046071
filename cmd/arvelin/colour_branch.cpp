/*
 * Traces an image's colour layers and writes them as one SVG document. colorBranch copies the
 * flags into a ColourConf, sets up progress and an executor, then hands the layers and the traced
 * size to renderCombinedSVG. That builds the whole text in memory before it picks standard output
 * or a file, and an error from either stage is returned at once.
 */
#include "colour_branch.h"

#include <string_view>

#include "arvelin/sink.h"
#include "combined_svg.h"
#include "output_rule.h"
#include "standard_streams.h"
#include "worker_pool.h"

namespace arvelin::tool {

Error colorBranch(const image::Image& img, const std::string& output, const Config& config,
                  const std::string& inputName, const Flags& flags, const Printer& printer,
                  FileProgress* progress) {
  ColourConf colour;
  colour.BlackLevel = flags.blacklevel;
  colour.ForceBlack = flags.forceBlack;
  colour.BgDilation = flags.bgDilation;
  colour.Faithful = flags.faithful;
  // Holds the printer by reference, so this configuration must not outlive the call.
  colour.Messages = [&printer](std::string_view text) { return printer.LibraryError(text); };

  FileProgress::Share share = progress != nullptr ? progress->share() : FileProgress::Share{};
  Config layerConfig = withProgress(config, share);
  // The run's one pool, also when a caller hands in no executor of its own.
  if (layerConfig.Executor == nullptr) layerConfig.Executor = &toolPool();

  const ColourTrace traced = TraceColourLayers(img, colour, layerConfig);
  if (traced.error) return traced.error;
  return renderCombinedSVG(output, inputName, traced.layers, traced.width, traced.height);
}

Error renderCombinedSVG(const std::string& output, const std::string& inputName,
                        std::span<const layerData> layers, std::int64_t width,
                        std::int64_t height) {
  std::string combined;
  if (Error err = combinedSVG(layers, width, height, combined)) {
    // No printer is passed in, so a fresh one translates the text.
    return Error(getPrinter().LibraryError(err.Message()));
  }
  if (writesToStdout(output, inputName)) return writeStandardOutput(combined);
  FileSink file;
  if (Error err = file.Open(outputFile(output, inputName))) return err;
  file.Write(combined);
  return file.Commit();
}

}  // namespace arvelin::tool
