// TDetailDataLink: a data link through which a dataset follows another (its master); GetDetailDataSet
// names the following dataset. The base of TMasterDataLink and of the query's parameter link.
#pragma once

#include "dbengine/dataset/DataLink.h"

namespace vdb {

class TDetailDataLink : public TDataLink {
 public:
  TDataSet* GetDetailDataSet() override { return nullptr; }
};

}  // namespace vdb
