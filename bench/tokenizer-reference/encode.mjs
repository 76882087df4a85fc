// Encodes every text of a corpus with the reference tokenizer, once in full and once cut at 512 tokens
// as the embedder does, and times the full pass.
//
// usage: node encode.mjs TOKENIZER_JSON CORPUS_JSON OUT_JSON   (CORPUS_JSON: an array of texts)
import { readFileSync, writeFileSync } from 'node:fs'
import { Tokenizer } from 'tokenizers'

const [tokenizerPath, corpusPath, outPath] = process.argv.slice(2)
const texts = JSON.parse(readFileSync(corpusPath, 'utf8'))
const tokenizer = Tokenizer.fromFile(tokenizerPath)

const ids = async () => (await tokenizer.encodeBatch(texts)).map((encoding) => Array.from(encoding.getIds()))
const began = process.hrtime.bigint()
const full = await ids()
const seconds = Number(process.hrtime.bigint() - began) / 1e9
tokenizer.setTruncation(512)
const cut = await ids()
writeFileSync(outPath, JSON.stringify({ full, cut, seconds }))
