#pragma once
// (placeholder: filled by the script function library work)
