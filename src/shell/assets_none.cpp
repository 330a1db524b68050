// The asset table of executables without a front end (the headless runner).
#include "shell/app_context.h"

namespace velmor::shell {

const AssetTable& embedded_assets() {
  static const AssetTable table{};
  return table;
}

}  // namespace velmor::shell
