// The asset table of a build without the page (TORVANEL_EMBED_UI=OFF): no files, no digests.
#include "host/assets/asset_table.hpp"

namespace torvanel::host::assets {

const AssetTable& embedded_assets() {
  static const AssetTable table{};
  return table;
}

}  // namespace torvanel::host::assets
