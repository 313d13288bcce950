// Validates an OpenAPI document against the OpenAPI schema and its own references:
//   node build/node/tools/validate-openapi.mjs FILE   (the build puts it beside its packages)
// Prints "valid: TITLE VERSION" and ends with 0, or prints the faults and ends with 1.
import SwaggerParser from "@apidevtools/swagger-parser";

const file = process.argv[2];
if (!file) {
  console.error("usage: node validate-openapi.mjs FILE");
  process.exit(2);
}
try {
  const api = await SwaggerParser.validate(file);
  console.log(`valid: ${api.info.title} ${api.info.version}`);
} catch (error) {
  console.error(`invalid: ${error.message}`);
  process.exit(1);
}
