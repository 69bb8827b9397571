// The two services of the expression evaluator that the scan-condition array calls. The expression
// layer's TVDBExpression implements TVDBExpressionServices; the engine core sees only this interface.
//
// ExtractIndexScanConditions moves the index-usable comparisons at the top level of the expression
// into `conditions` and appends one TVDBExtractedConditionInfo (allocated with new) per moved node to
// `extracted`; AddNode gives a node back to the expression as an AND term. Both raise EVDBException.
#pragma once

namespace vdb {

class TVDBIndexDefs;
class TVDBList;
class TVDBScanSearchConditionArray;
class TVDBExpressionServices;

// One moved node: Block is an engine memory block owned by the record, Node the extracted node,
// Expression the expression it came from.
struct TVDBExtractedConditionInfo {
  void* Block = nullptr;
  void* Node = nullptr;
  TVDBExpressionServices* Expression = nullptr;
};

class TVDBExpressionServices {
 public:
  virtual ~TVDBExpressionServices() = default;
  virtual void ExtractIndexScanConditions(TVDBIndexDefs* indexDefs, TVDBScanSearchConditionArray& conditions,
                                          TVDBList& extractedConditionsInfo) = 0;
  virtual void AddNode(void* node) = 0;
};

}  // namespace vdb
