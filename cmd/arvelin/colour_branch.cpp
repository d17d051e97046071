#include "colour_branch.h"

#include <algorithm>
#include <cstddef>
#include <functional>
#include <string_view>

#include "arvelin/executor.h"
#include "arvelin/sink.h"
#include "combined_svg.h"
#include "output_rule.h"
#include "standard_streams.h"
#include "worker_pool.h"

namespace arvelin::tool {

namespace {

// The process-wide worker pool, lent to the library for the layers (and their
// fitting) when the run hands in no executor of its own.
class WorkerPoolExecutor final : public Executor {
 public:
  void Run(std::size_t count, const std::function<void(std::size_t)>& work) override {
    runOnPool(count, work);
  }
  std::size_t Concurrency() const override { return std::max<std::size_t>(poolSize(), 1); }
};

}  // namespace

Error colorBranch(const image::Image& img, const std::string& output, const Config& config,
                  const std::string& inputName, const Flags& flags, const Printer& printer,
                  FileProgress* progress) {
  ColourConf colour;
  colour.BlackLevel = flags.blacklevel;
  colour.ForceBlack = flags.forceBlack;
  colour.BgDilation = flags.bgDilation;
  colour.Messages = [&printer](std::string_view text) { return printer.LibraryError(text); };

  FileProgress::Share share = progress != nullptr ? progress->share() : FileProgress::Share{};
  Config layerConfig = withProgress(config, share);
  WorkerPoolExecutor pool;
  if (layerConfig.Executor == nullptr) layerConfig.Executor = &pool;

  const ColourTrace traced = TraceColourLayers(img, colour, layerConfig);
  if (traced.error) return traced.error;
  return renderCombinedSVG(output, inputName, traced.layers, traced.width, traced.height);
}

Error renderCombinedSVG(const std::string& output, const std::string& inputName,
                        std::span<const layerData> layers, std::int64_t width,
                        std::int64_t height) {
  std::string combined;
  if (Error err = combinedSVG(layers, width, height, combined)) {
    return Error(getPrinter().LibraryError(err.Message()));
  }
  if (writesToStdout(output, inputName)) return writeStandardOutput(combined);
  FileSink file;
  if (Error err = file.Open(outputFile(output, inputName))) return err;
  file.Write(combined);
  return file.Commit();
}

}  // namespace arvelin::tool
