// The small record interface through which the log writes dataset records (`LogRecord`) and key
// texts (`RecordKeyInfo`). Datasets implement it; the log only reads through it. Any exception a
// getter raises is caught by the log.
#pragma once

#include "platform/Types.h"

namespace brv {

using platform::String;
using platform::TDateTime;

enum class TLogFieldType {
  String,
  FixedChar,
  SmallInt,
  Integer,
  Word,
  Boolean,
  Float,
  Currency,
  BCD,
  Date,
  Time,
  DateTime,
  Other,
};

class TLogField {
 public:
  virtual ~TLogField() = default;
  virtual String FieldName() const = 0;
  virtual TLogFieldType DataType() const = 0;
  // Only the getter that fits DataType() is called.
  virtual String AsString() const = 0;
  virtual int64_t AsInteger() const = 0;
  virtual bool AsBoolean() const = 0;
  virtual long double AsFloat() const = 0;
  virtual TDateTime AsDateTime() const = 0;
};

class TLogDataset {
 public:
  virtual ~TLogDataset() = default;
  virtual String Name() const = 0;
  virtual int FieldCount() const = 0;
  virtual const TLogField& Field(int index) const = 0;
};

// A table: a dataset with a current index.
class TLogTable : public TLogDataset {
 public:
  virtual String IndexName() const = 0;
  virtual int IndexFieldCount() const = 0;
  virtual const TLogField& IndexField(int index) const = 0;
};

// The text of a field's value as the log shows it; "*type not supported*" for other types.
String LogFieldText(const TLogField& field);

}  // namespace brv
