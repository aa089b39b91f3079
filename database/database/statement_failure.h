// What a failed statement does to the transaction block, named for both back ends' runners so
// that a call says it at the call site.
#pragma once

// Whether a statement's failure marks the open block failed, so that its end rolls back: every
// statement of the caller's does; the block's own BEGIN, COMMIT and ROLLBACK never do.
enum class FailureMarksBlock : bool { kNo, kYes };
