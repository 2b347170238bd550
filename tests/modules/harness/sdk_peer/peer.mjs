// Reads the fake provider's streams with the providers' own SDK stream helpers and prints one
// JSON line per run with what they assembled: text, reasoning, tool calls and usage.
//   node peer.mjs <fake base URL> openai:<model> anthropic:<model> ...
import Anthropic from '@anthropic-ai/sdk';
import OpenAI from 'openai';

const [baseUrl, ...runs] = process.argv.slice(2);
const prompt = [{ role: 'user', content: 'hi' }];

async function viaOpenAi(model) {
  const client = new OpenAI({ apiKey: 'sk-test', baseURL: `${baseUrl}/v1`, maxRetries: 0 });
  const stream = client.chat.completions.stream({ model, messages: prompt, stream_options: { include_usage: true } });
  const done = await stream.finalChatCompletion();
  const message = done.choices[0]?.message ?? {};
  return {
    text: message.content ?? '',
    reasoning: '',
    toolCalls: (message.tool_calls ?? []).map((c) => ({
      id: c.id,
      name: c.function.name,
      arguments: JSON.parse(c.function.arguments || '{}'),
    })),
    usage: {
      input: done.usage?.prompt_tokens ?? 0,
      output: done.usage?.completion_tokens ?? 0,
      cacheRead: done.usage?.prompt_tokens_details?.cached_tokens ?? 0,
    },
  };
}

async function viaAnthropic(model) {
  const client = new Anthropic({ apiKey: 'sk-ant-test', baseURL: baseUrl, maxRetries: 0 });
  const stream = client.messages.stream({ model, max_tokens: 1024, messages: prompt });
  const message = await stream.finalMessage();
  const blocks = (type) => message.content.filter((b) => b.type === type);
  return {
    text: blocks('text').map((b) => b.text).join(''),
    reasoning: blocks('thinking').map((b) => b.thinking).join(''),
    toolCalls: blocks('tool_use').map((b) => ({ id: b.id, name: b.name, arguments: b.input })),
    usage: {
      input: message.usage.input_tokens ?? 0,
      output: message.usage.output_tokens ?? 0,
      cacheRead: message.usage.cache_read_input_tokens ?? 0,
    },
  };
}

for (const run of runs) {
  const colon = run.indexOf(':');
  const format = run.slice(0, colon);
  const model = run.slice(colon + 1);
  const result = format === 'anthropic' ? await viaAnthropic(model) : await viaOpenAi(model);
  console.log(JSON.stringify({ run, ...result }));
}
